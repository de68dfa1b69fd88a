// SPDX-License-Identifier: GPL-2.0
/*
 * A stand-in for the switch's CPLD driver and platform attributes, for tests
 * of the production programs in a virtual machine:
 *
 *  - the misc device /dev/cpld with the driver's two requests on a
 *    65536-byte register file. Both requests take the 4-byte record in; the
 *    read request copies it back with the register's content in byte 2. Any
 *    other request code is refused. The direction byte is not used: the
 *    request code says what to do.
 *  - the configfs subsystem "platform" with the group "hw_info" and its
 *    attribute "health", readable and writable, that keeps what was last
 *    written. configfs hands each write(2) of at most 4095 bytes to the
 *    attribute whole, so each write replaces the content; truncating the
 *    file on open stores nothing.
 *
 * The register file starts all zero (every fan module and supply present)
 * with the airflow register 0x20C set from the module parameter "airflow".
 */

#include <linux/configfs.h>
#include <linux/fs.h>
#include <linux/miscdevice.h>
#include <linux/module.h>
#include <linux/mutex.h>
#include <linux/string.h>
#include <linux/uaccess.h>
#include <linux/vmalloc.h>

/* The driver's request record and codes, written down here as the driver
 * defines them rather than taken from the library's header, so that a wrong
 * header in the library shows. */
struct cpld_record {
	__u16 reg;
	__u8 value;
	__u8 dir;
};

#define CPLD_READ_REG 0x80048905u
#define CPLD_WRITE_REG 0x40048908u
#define CPLD_REGISTERS 65536
#define CPLD_AIRFLOW_REG 0x20C

static_assert(sizeof(struct cpld_record) == 4);
static_assert(CPLD_READ_REG == _IOR(0x89, 5, struct cpld_record));
static_assert(CPLD_WRITE_REG == _IOW(0x89, 8, struct cpld_record));

static unsigned char airflow;
module_param(airflow, byte, 0444);
MODULE_PARM_DESC(airflow, "Content of the airflow register 0x20C at load");

static u8 *cpld_regs;
static DEFINE_MUTEX(cpld_lock);

static long cpld_ioctl(struct file *file, unsigned int cmd, unsigned long arg)
{
	void __user *user = (void __user *)arg;
	struct cpld_record rec;

	if (cmd != CPLD_READ_REG && cmd != CPLD_WRITE_REG)
		return -ENOTTY;
	if (copy_from_user(&rec, user, sizeof(rec)))
		return -EFAULT;

	mutex_lock(&cpld_lock);
	if (cmd == CPLD_WRITE_REG)
		cpld_regs[rec.reg] = rec.value;
	else
		rec.value = cpld_regs[rec.reg];
	mutex_unlock(&cpld_lock);

	if (cmd == CPLD_READ_REG && copy_to_user(user, &rec, sizeof(rec)))
		return -EFAULT;
	return 0;
}

static const struct file_operations cpld_fops = {
	.owner = THIS_MODULE,
	.unlocked_ioctl = cpld_ioctl,
	.compat_ioctl = compat_ptr_ioctl,
	.llseek = noop_llseek,
};

static struct miscdevice cpld_misc = {
	.minor = MISC_DYNAMIC_MINOR,
	.name = "cpld",
	.fops = &cpld_fops,
	.mode = 0600,
};

/* The health attribute: what was last written, at most one page less the
 * terminating byte configfs keeps. */
static char health_text[PAGE_SIZE];
static size_t health_len;
static DEFINE_MUTEX(health_lock);

static ssize_t hw_info_health_show(struct config_item *item, char *page)
{
	ssize_t len;

	mutex_lock(&health_lock);
	memcpy(page, health_text, health_len);
	len = health_len;
	mutex_unlock(&health_lock);
	return len;
}

static ssize_t hw_info_health_store(struct config_item *item, const char *page, size_t count)
{
	if (count >= PAGE_SIZE)
		return -EINVAL;
	mutex_lock(&health_lock);
	memcpy(health_text, page, count);
	health_len = count;
	mutex_unlock(&health_lock);
	return count;
}

CONFIGFS_ATTR(hw_info_, health);

static struct configfs_attribute *hw_info_attrs[] = {
	&hw_info_attr_health,
	NULL,
};

static const struct config_item_type hw_info_type = {
	.ct_attrs = hw_info_attrs,
	.ct_owner = THIS_MODULE,
};

static const struct config_item_type platform_type = {
	.ct_owner = THIS_MODULE,
};

static struct config_group hw_info_group;

static struct configfs_subsystem platform_subsys = {
	.su_group = {
		.cg_item = {
			.ci_namebuf = "platform",
			.ci_type = &platform_type,
		},
	},
};

static int __init cpld_sim_init(void)
{
	int ret;

	cpld_regs = vzalloc(CPLD_REGISTERS);
	if (!cpld_regs)
		return -ENOMEM;
	cpld_regs[CPLD_AIRFLOW_REG] = airflow;

	config_group_init(&platform_subsys.su_group);
	mutex_init(&platform_subsys.su_mutex);
	config_group_init_type_name(&hw_info_group, "hw_info", &hw_info_type);
	configfs_add_default_group(&hw_info_group, &platform_subsys.su_group);
	ret = configfs_register_subsystem(&platform_subsys);
	if (ret)
		goto free_regs;

	ret = misc_register(&cpld_misc);
	if (ret)
		goto unregister_subsys;
	return 0;

unregister_subsys:
	configfs_unregister_subsystem(&platform_subsys);
free_regs:
	vfree(cpld_regs);
	return ret;
}

static void __exit cpld_sim_exit(void)
{
	misc_deregister(&cpld_misc);
	configfs_unregister_subsystem(&platform_subsys);
	vfree(cpld_regs);
}

module_init(cpld_sim_init);
module_exit(cpld_sim_exit);
MODULE_DESCRIPTION("CPLD device and platform attributes for tests in a virtual machine");
MODULE_LICENSE("GPL v2");
